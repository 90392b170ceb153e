<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0">
<xsl:template match="/">
  <out>
    <xsl:for-each select="//n">
      <xsl:choose>
        <xsl:when test="@v &lt; 5">small</xsl:when>
        <xsl:when test="@v &lt; 50">mid</xsl:when>
        <xsl:otherwise>big</xsl:otherwise>
      </xsl:choose>
      <xsl:if test="position() != last()">,</xsl:if>
    </xsl:for-each>
    <v><xsl:value-of select="/r/@a"/>|<xsl:value-of select="//n"/>|<xsl:value-of select="."/></v>
    <xsl:if test="0">never</xsl:if><xsl:if test="'false'">string</xsl:if>
  </out>
</xsl:template>
</xsl:stylesheet>
