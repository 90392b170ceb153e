<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="text"/>
<xsl:template match="/"><xsl:for-each select="//book"><xsl:text>[</xsl:text><e><xsl:apply-templates select="title"/></e><xsl:text>] &lt;&amp;
</xsl:text></xsl:for-each></xsl:template>
</xsl:stylesheet>
