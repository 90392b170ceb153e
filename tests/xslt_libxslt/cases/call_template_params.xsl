<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:param name="greeting" select="'hello'"/>
<xsl:variable name="books" select="//book"/>
<xsl:template match="/"><out><xsl:call-template name="line"><xsl:with-param name="n" select="count($books)"/></xsl:call-template><xsl:call-template name="line"/></out></xsl:template>
<xsl:template name="line"><xsl:param name="n" select="0"/><line n="{$n}" g="{$greeting}"/></xsl:template>
</xsl:stylesheet>
